// Replays a script on java.util.HashMap<String, Integer> and prints its iteration order.
//   "p <key hex> <value>"  put       "r <key hex>"  remove       "i"  print the entries
//   "h <key hex>"          print key.hashCode()
// Keys are UTF-8 hex; each "i" prints one line of "<key hex>=<value>" in iteration order.
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.util.*;

public class HashMapPeer {
    static String text(String hex) {
        byte[] b = new byte[hex.length() / 2];
        for (int i = 0; i < b.length; i++) b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        return new String(b, StandardCharsets.UTF_8);
    }

    static String hex(String s) {
        StringBuilder sb = new StringBuilder();
        for (byte x : s.getBytes(StandardCharsets.UTF_8)) sb.append(String.format("%02x", x & 0xff));
        return sb.toString();
    }

    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII));
        PrintStream out = new PrintStream(new BufferedOutputStream(System.out), false, "US-ASCII");
        HashMap<String, Integer> map = new HashMap<>();
        for (String line; (line = in.readLine()) != null;) {
            String[] f = line.split(" ", -1);
            switch (f[0]) {
                case "p": map.put(text(f[1]), Integer.parseInt(f[2])); break;
                case "r": map.remove(text(f[1])); break;
                case "h": out.print(text(f[1]).hashCode() + "\n"); break;
                case "i": {
                    StringBuilder sb = new StringBuilder();
                    for (Map.Entry<String, Integer> e : map.entrySet()) {
                        if (sb.length() > 0) sb.append(' ');
                        sb.append(hex(e.getKey())).append('=').append(e.getValue());
                    }
                    out.print(sb + "\n");
                    break;
                }
                case "n": map = new HashMap<>(); break;
                default: throw new IllegalArgumentException(line);
            }
        }
        out.flush();
    }
}
