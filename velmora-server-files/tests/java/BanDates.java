import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.text.ParsePosition;
import java.text.SimpleDateFormat;
import java.util.Date;
import java.util.TimeZone;

// The game's ban date form: "F <millis>" prints the formatted date, "P <text>" the parsed
// milliseconds or "none".
public class BanDates {
    public static void main(String[] args) throws Exception {
        SimpleDateFormat format = new SimpleDateFormat("yyyy-MM-dd HH:mm:ss Z");
        format.setTimeZone(TimeZone.getTimeZone("UTC"));
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        StringBuilder out = new StringBuilder();
        for (String line; (line = in.readLine()) != null; ) {
            String arg = line.substring(2);
            if (line.startsWith("F ")) {
                out.append(format.format(new Date(Long.parseLong(arg)))).append('\n');
            } else {
                ParsePosition pos = new ParsePosition(0);
                Date d = format.parse(arg, pos);
                out.append(d == null ? "none" : Long.toString(d.getTime())).append('\n');
            }
        }
        System.out.print(out);
    }
}
