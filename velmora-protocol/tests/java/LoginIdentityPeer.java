// The JDK's answers for login hashes, player UUIDs and UTF-8 decoding, one line per input.
//   LoginIdentityPeer utf8     hex bytes in, hex of new String(bytes, UTF_8) as UTF-8 out
//   LoginIdentityPeer offline  hex of a UTF-8 name in, UUID.nameUUIDFromBytes("OfflinePlayer:"+name)
//   LoginIdentityPeer format   "msb lsb" (signed decimal) in, new UUID(msb, lsb).toString()
//   LoginIdentityPeer md5      hex bytes in, hex MD5 out
//   LoginIdentityPeer bigint   hex bytes in, new BigInteger(bytes).toString(16)
//   LoginIdentityPeer hash     "id secret key" (hex, "-" for none) in, the login server hash
import java.io.*;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.UUID;

public class LoginIdentityPeer {
    static byte[] unhex(String s) {
        if (s.equals("-")) return new byte[0];
        byte[] out = new byte[s.length() / 2];
        for (int i = 0; i < out.length; i++) out[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        return out;
    }

    static String hex(byte[] b) {
        StringBuilder sb = new StringBuilder();
        for (byte x : b) sb.append(String.format("%02x", x & 0xff));
        return sb.toString();
    }

    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII));
        PrintStream out = new PrintStream(new BufferedOutputStream(System.out), false, "US-ASCII");
        String mode = args[0];
        for (String line; (line = in.readLine()) != null;) {
            String[] f = line.split(" ");
            switch (mode) {
                case "utf8":
                    out.println(hex(new String(unhex(f[0]), StandardCharsets.UTF_8).getBytes(StandardCharsets.UTF_8)));
                    break;
                case "offline": {
                    String name = new String(unhex(f[0]), StandardCharsets.UTF_8);
                    out.println(UUID.nameUUIDFromBytes(("OfflinePlayer:" + name).getBytes(StandardCharsets.UTF_8)));
                    break;
                }
                case "format":
                    out.println(new UUID(Long.parseLong(f[0]), Long.parseLong(f[1])));
                    break;
                case "md5":
                    out.println(hex(MessageDigest.getInstance("MD5").digest(unhex(f[0]))));
                    break;
                case "bigint":
                    out.println(new BigInteger(unhex(f[0])).toString(16));
                    break;
                case "hash": {
                    MessageDigest sha1 = MessageDigest.getInstance("SHA-1");
                    String id = new String(unhex(f[0]), StandardCharsets.UTF_8);
                    sha1.update(id.getBytes(StandardCharsets.ISO_8859_1));
                    sha1.update(unhex(f[1]));
                    sha1.update(unhex(f[2]));
                    out.println(new BigInteger(sha1.digest()).toString(16));
                    break;
                }
                default:
                    throw new IllegalArgumentException(mode);
            }
        }
        out.flush();
    }
}
