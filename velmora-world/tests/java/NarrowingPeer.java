// The JDK's answers for the upgrade's number and UUID helpers, one output line per input line.
//   double / float: a bit pattern in hex -> "(int)v (long)v (byte)(int)v"
//   long: a decimal long -> "(int)v (byte)(int)v"
//   uuid: "most least" in decimal -> new UUID(most, least).toString()
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.UUID;

public class NarrowingPeer {
    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        StringBuilder sb = new StringBuilder();
        for (String line; (line = in.readLine()) != null; ) {
            switch (args[0]) {
                case "double": {
                    double d = Double.longBitsToDouble(Long.parseUnsignedLong(line, 16));
                    sb.append((int) d).append(' ').append((long) d).append(' ').append((byte) (int) d);
                    break;
                }
                case "float": {
                    float f = Float.intBitsToFloat(Integer.parseUnsignedInt(line, 16));
                    sb.append((int) f).append(' ').append((long) f).append(' ').append((byte) (int) f);
                    break;
                }
                case "long": {
                    long l = Long.parseLong(line);
                    sb.append((int) l).append(' ').append((byte) (int) l);
                    break;
                }
                case "uuid": {
                    String[] parts = line.split(" ");
                    sb.append(new UUID(Long.parseLong(parts[0]), Long.parseLong(parts[1])));
                    break;
                }
                default:
                    throw new IllegalArgumentException(args[0]);
            }
            sb.append('\n');
        }
        System.out.print(sb);
        System.out.flush();
    }
}
