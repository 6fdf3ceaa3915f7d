import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Properties;
import java.util.TreeMap;

// Loads each named .properties file as the game does (UTF-8 reader) and prints its entries,
// sorted, as key=value lines, a line "--" after each file.
public class LoadProperties {
    public static void main(String[] args) throws Exception {
        StringBuilder out = new StringBuilder();
        for (String file : args) {
            Properties p = new Properties();
            try (Reader r = new InputStreamReader(Files.newInputStream(Paths.get(file)), StandardCharsets.UTF_8)) {
                p.load(r);
            }
            for (var e : new TreeMap<>(p).entrySet()) out.append(e.getKey()).append('=').append(e.getValue()).append('\n');
            out.append("--\n");
        }
        System.out.print(out);
    }
}
