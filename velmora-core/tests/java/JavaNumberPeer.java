// The JDK's own answers for the number text tests, one line of output per line of input.
//   float / double: each line a bit pattern in hex -> Float/Double.toString
//   parse: each line a text -> "parseInt parseLong", each a number or "none"
//   digits: no input -> Character.digit(c, 36) for every c from U+0000 to U+FFFF, one a line
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

public class JavaNumberPeer {
    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        PrintStream out = new PrintStream(System.out, false, StandardCharsets.UTF_8);
        StringBuilder sb = new StringBuilder();
        switch (args[0]) {
            case "float":
                for (String line; (line = in.readLine()) != null; )
                    sb.append(Float.toString(Float.intBitsToFloat(Integer.parseUnsignedInt(line, 16)))).append('\n');
                break;
            case "double":
                for (String line; (line = in.readLine()) != null; )
                    sb.append(Double.toString(Double.longBitsToDouble(Long.parseUnsignedLong(line, 16)))).append('\n');
                break;
            case "parse":
                for (String line; (line = in.readLine()) != null; ) {
                    String i, l;
                    try { i = Integer.toString(Integer.parseInt(line)); } catch (NumberFormatException e) { i = "none"; }
                    try { l = Long.toString(Long.parseLong(line)); } catch (NumberFormatException e) { l = "none"; }
                    sb.append(i).append(' ').append(l).append('\n');
                }
                break;
            case "digits":
                for (int c = 0; c <= 0xFFFF; c++) sb.append(Character.digit(c, 36)).append('\n');
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
        out.print(sb);
        out.flush();
    }
}
