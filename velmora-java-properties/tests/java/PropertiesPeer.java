// java.util.Properties as the reference for reading and sorted storing, one line per document.
//   PropertiesPeer load   hex document in; "ok" and key=value hex pairs, or "error <message>", out.
//                         Valid UTF-8 is read as UTF-8, anything else as ISO-8859-1, through load(Reader).
//   PropertiesPeer store  "<escape 0|1> <n | c<comment hex>> <key hex>=<value hex>..." in; the stored
//                         text as UTF-8 hex out. Run with -Dline.separator=CR LF for the line ends.
//   PropertiesPeer date   milliseconds in, new Date(ms).toString() out (run with user.timezone=UTC)
//   PropertiesPeer days   "year month day" in, LocalDate.of(...).toEpochDay() out
import java.io.*;
import java.nio.ByteBuffer;
import java.nio.charset.*;
import java.time.LocalDate;
import java.util.*;

public class PropertiesPeer {
    // Java 17 stores in hash order; the sorted form the game's newer runtime writes.
    static class SortedProperties extends Properties {
        @Override
        public Set<Map.Entry<Object, Object>> entrySet() {
            TreeMap<Object, Object> sorted = new TreeMap<>();
            for (Map.Entry<Object, Object> e : super.entrySet()) sorted.put(e.getKey(), e.getValue());
            return Collections.synchronizedSet(new LinkedHashSet<>(sorted.entrySet()));
        }
    }

    static byte[] unhex(String s) {
        byte[] out = new byte[s.length() / 2];
        for (int i = 0; i < out.length; i++) out[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        return out;
    }

    static String hex(byte[] b) {
        StringBuilder sb = new StringBuilder();
        for (byte x : b) sb.append(String.format("%02x", x & 0xff));
        return sb.toString();
    }

    // UTF-8 hex with unpaired surrogates shown as U+FFFD, the way our texts hold them.
    static String utf8hex(String s) {
        StringBuilder clean = new StringBuilder();
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (Character.isHighSurrogate(c) && i + 1 < s.length() && Character.isLowSurrogate(s.charAt(i + 1))) {
                clean.append(c).append(s.charAt(++i));
            } else if (Character.isSurrogate(c)) {
                clean.append('\uFFFD');
            } else {
                clean.append(c);
            }
        }
        return hex(clean.toString().getBytes(StandardCharsets.UTF_8));
    }

    static String decode(byte[] bytes) {
        try {
            return StandardCharsets.UTF_8.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(bytes)).toString();
        } catch (CharacterCodingException e) {
            return new String(bytes, StandardCharsets.ISO_8859_1);
        }
    }

    // One answer a line, LF only: the line separator is set to CR LF for store.
    static void emit(PrintStream out, Object line) {
        out.print(line + "\n");
    }

    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII));
        PrintStream out = new PrintStream(new BufferedOutputStream(System.out), false, "US-ASCII");
        for (String line; (line = in.readLine()) != null;) {
            switch (args[0]) {
                case "load": {
                    Properties p = new Properties();
                    try {
                        p.load(new StringReader(decode(unhex(line))));
                    } catch (IllegalArgumentException e) {
                        emit(out, "error " + e.getMessage());
                        break;
                    }
                    StringBuilder sb = new StringBuilder("ok");
                    for (String k : p.stringPropertyNames()) sb.append(' ').append(utf8hex(k)).append('=').append(utf8hex(p.getProperty(k)));
                    emit(out, sb);
                    break;
                }
                case "store": {
                    String[] f = line.split(" ", -1);
                    boolean escape = f[0].equals("1");
                    String comment = f[1].equals("n") ? null : new String(unhex(f[1].substring(1)), StandardCharsets.UTF_8);
                    SortedProperties p = new SortedProperties();
                    for (int i = 2; i < f.length; i++) {
                        int eq = f[i].indexOf('=');
                        p.setProperty(new String(unhex(f[i].substring(0, eq)), StandardCharsets.UTF_8),
                                      new String(unhex(f[i].substring(eq + 1)), StandardCharsets.UTF_8));
                    }
                    String text;
                    if (escape) {
                        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
                        p.store(bytes, comment);  // ISO-8859-1 with \\u escapes
                        text = new String(bytes.toByteArray(), StandardCharsets.ISO_8859_1);
                    } else {
                        StringWriter w = new StringWriter();
                        p.store(w, comment);
                        text = w.toString();
                    }
                    emit(out, hex(text.getBytes(StandardCharsets.UTF_8)));
                    break;
                }
                case "date":
                    emit(out, new Date(Long.parseLong(line)).toString());
                    break;
                case "days": {
                    String[] f = line.split(" ");
                    emit(out, LocalDate.of(Integer.parseInt(f[0]), Integer.parseInt(f[1]), Integer.parseInt(f[2])).toEpochDay());
                    break;
                }
                default:
                    throw new IllegalArgumentException(args[0]);
            }
        }
        out.flush();
    }
}
