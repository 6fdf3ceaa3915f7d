import java.io.InputStream;
import java.io.OutputStream;
import java.io.Reader;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Properties;

// Changes a server.properties as a running game does: load it, change or remove keys, store
// it again. Arguments: the file, then "key=value" to set, "-key" to remove, and "--escaped"
// to store through a byte stream (non-ASCII as \\uXXXX) instead of a UTF-8 writer.
public class SyncGameEdit {
    public static void main(String[] args) throws Exception {
        Path path = Paths.get(args[0]);
        Properties p = new Properties();
        try (Reader r = Files.newBufferedReader(path, StandardCharsets.UTF_8)) {
            p.load(r);
        }
        boolean escaped = false;
        for (int i = 1; i < args.length; i++) {
            String a = args[i];
            if (a.equals("--escaped")) escaped = true;
            else if (a.startsWith("-")) p.remove(a.substring(1));
            else {
                int eq = a.indexOf('=');
                p.setProperty(a.substring(0, eq), a.substring(eq + 1));
            }
        }
        if (escaped) {
            try (OutputStream out = Files.newOutputStream(path)) {
                p.store(out, "Minecraft server properties");
            }
        } else {
            try (Writer w = Files.newBufferedWriter(path, StandardCharsets.UTF_8)) {
                p.store(w, "Minecraft server properties");
            }
        }
    }
}
