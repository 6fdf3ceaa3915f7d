// The JDK's AES/CFB8/NoPadding as the game's Java side uses it, key and IV the secret.
//   CipherPeer encrypt|decrypt <key hex>   hex lines in; each line is one update() of
//   one continuing cipher, answered with its output as a hex line.
import java.io.*;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

public class CipherPeer {
    static byte[] unhex(String s) {
        byte[] out = new byte[s.length() / 2];
        for (int i = 0; i < out.length; i++) out[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        return out;
    }

    public static void main(String[] args) throws Exception {
        byte[] key = unhex(args[1]);
        Cipher cipher = Cipher.getInstance("AES/CFB8/NoPadding");
        int mode = args[0].equals("encrypt") ? Cipher.ENCRYPT_MODE : Cipher.DECRYPT_MODE;
        cipher.init(mode, new SecretKeySpec(key, "AES"), new IvParameterSpec(key));
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        StringBuilder out = new StringBuilder();
        String line;
        while ((line = in.readLine()) != null) {
            byte[] result = cipher.update(unhex(line.trim()));
            if (result != null) for (byte b : result) out.append(String.format("%02x", b & 0xff));
            out.append('\n');
        }
        System.out.print(out);
        System.out.flush();
    }
}
