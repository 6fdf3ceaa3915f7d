// Decodes each input line of hex bytes as Java does (new String(bytes, UTF_8)) and prints the
// code points in hex, space-separated, one line per input line.
import java.io.*;
import java.nio.charset.StandardCharsets;

public class Utf8Peer {
    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII));
        PrintStream out = new PrintStream(new BufferedOutputStream(System.out), false, "US-ASCII");
        for (String line; (line = in.readLine()) != null;) {
            String hex = line.replace(" ", "");
            byte[] b = new byte[hex.length() / 2];
            for (int i = 0; i < b.length; i++) b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
            StringBuilder sb = new StringBuilder();
            new String(b, StandardCharsets.UTF_8).codePoints().forEach(c -> {
                if (sb.length() > 0) sb.append(' ');
                sb.append(Integer.toHexString(c));
            });
            out.println(sb);
        }
        out.flush();
    }
}
