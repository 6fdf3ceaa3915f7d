import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Properties;
import java.util.TreeMap;

// Loads a .properties file as the game does (UTF-8 reader) and prints every entry, sorted,
// as key, TAB, value with non-printable and non-ASCII characters as \\uXXXX.
public class PropertiesLoad {
    static String show(String s) {
        StringBuilder b = new StringBuilder();
        for (char c : s.toCharArray()) {
            if (c < 0x20 || c > 0x7e || c == '\\') b.append(String.format("\\u%04x", (int) c));
            else b.append(c);
        }
        return b.toString();
    }

    public static void main(String[] args) throws Exception {
        Properties p = new Properties();
        try (Reader r = new InputStreamReader(Files.newInputStream(Paths.get(args[0])), StandardCharsets.UTF_8)) {
            p.load(r);
        }
        StringBuilder out = new StringBuilder();
        for (var e : new TreeMap<>(p).entrySet())
            out.append(show((String) e.getKey())).append('\t').append(show((String) e.getValue())).append('\n');
        System.out.print(out);
    }
}
