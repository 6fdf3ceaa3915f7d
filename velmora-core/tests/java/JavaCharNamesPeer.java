// The JDK's Character.codePointOf for each input line: the code point in hex, or "none".
// With the argument "isdefined", each line is a hex code point -> Character.isDefined.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

public class JavaCharNamesPeer {
    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        PrintStream out = new PrintStream(System.out, false, StandardCharsets.UTF_8);
        StringBuilder sb = new StringBuilder();
        boolean defined = args.length > 0 && args[0].equals("isdefined");
        for (String line; (line = in.readLine()) != null; ) {
            if (defined) {
                sb.append(Character.isDefined(Integer.parseInt(line, 16))).append('\n');
                continue;
            }
            try {
                sb.append(Integer.toHexString(Character.codePointOf(line)).toUpperCase()).append('\n');
            } catch (IllegalArgumentException e) {
                sb.append("none\n");
            }
        }
        out.print(sb);
        out.flush();
    }
}
