// Java's side of the NBT text rules, one request per input line:
//   write <hex UTF-16 units, 4 digits each>  -> DataOutputStream.writeUTF bytes (hex, length
//                                               included), or "too long"
//   read <hex bytes>                         -> DataInputStream.readUTF units (hex), or "invalid"
//   uuid <text>                              -> UUID.fromString halves (hex), or "invalid"
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.util.UUID;

public class NbtPeer {
    static String hex(byte[] bytes) {
        StringBuilder sb = new StringBuilder();
        for (byte b : bytes) sb.append(String.format("%02x", b & 0xFF));
        return sb.toString();
    }

    static byte[] unhex(String s) {
        byte[] out = new byte[s.length() / 2];
        for (int i = 0; i < out.length; i++) out[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        return out;
    }

    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), true, "UTF-8");
        String line;
        while ((line = in.readLine()) != null) {
            int space = line.indexOf(' ');
            String op = space < 0 ? line : line.substring(0, space);
            String arg = space < 0 ? "" : line.substring(space + 1);
            switch (op) {
                case "write": {
                    StringBuilder text = new StringBuilder();
                    for (int i = 0; i + 4 <= arg.length(); i += 4) text.append((char) Integer.parseInt(arg.substring(i, i + 4), 16));
                    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
                    try {
                        new DataOutputStream(bytes).writeUTF(text.toString());
                        out.println(hex(bytes.toByteArray()));
                    } catch (UTFDataFormatException e) {
                        out.println("too long");
                    }
                    break;
                }
                case "read": {
                    byte[] body = unhex(arg);
                    byte[] framed = new byte[body.length + 2];
                    framed[0] = (byte) (body.length >> 8);
                    framed[1] = (byte) body.length;
                    System.arraycopy(body, 0, framed, 2, body.length);
                    try {
                        String s = new DataInputStream(new ByteArrayInputStream(framed)).readUTF();
                        StringBuilder sb = new StringBuilder();
                        for (int i = 0; i < s.length(); i++) sb.append(String.format("%04x", (int) s.charAt(i)));
                        out.println(sb);
                    } catch (IOException e) {
                        out.println("invalid");
                    }
                    break;
                }
                case "uuid": {
                    try {
                        UUID u = UUID.fromString(arg);
                        out.println(String.format("%016x %016x", u.getMostSignificantBits(), u.getLeastSignificantBits()));
                    } catch (IllegalArgumentException e) {
                        out.println("invalid");
                    }
                    break;
                }
                default:
                    out.println("unknown request");
            }
        }
    }
}
