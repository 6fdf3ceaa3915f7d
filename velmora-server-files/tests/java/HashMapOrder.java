import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;

// Replays a script of puts ("+key") and removes ("-key") on a HashMap<String, String> and
// prints the keys in iteration order, one a line.
public class HashMapOrder {
    public static void main(String[] args) throws Exception {
        HashMap<String, String> map = new HashMap<>();
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null; ) {
            if (line.startsWith("+")) map.put(line.substring(1), line);
            else map.remove(line.substring(1));
        }
        StringBuilder out = new StringBuilder();
        for (String key : map.keySet()) out.append(key).append('\n');
        System.out.write(out.toString().getBytes(StandardCharsets.UTF_8));
        System.out.flush();
    }
}
