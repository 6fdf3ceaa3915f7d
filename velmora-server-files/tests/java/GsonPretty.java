import com.google.gson.Gson;
import com.google.gson.GsonBuilder;
import com.google.gson.JsonParser;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

// Reads documents separated by NUL characters from stdin and prints each one the way the game
// writes its list files (Gson pretty printing), again separated by NULs.
public class GsonPretty {
    public static void main(String[] args) throws Exception {
        ByteArrayOutputStream buffer = new ByteArrayOutputStream();
        System.in.transferTo(buffer);
        String input = buffer.toString(StandardCharsets.UTF_8);
        Gson gson = new GsonBuilder().setPrettyPrinting().create();
        StringBuilder out = new StringBuilder();
        for (String doc : input.split("\u0000", -1)) {
            if (doc.isEmpty()) continue;
            out.append(gson.toJson(JsonParser.parseString(doc))).append('\u0000');
        }
        System.out.write(out.toString().getBytes(StandardCharsets.UTF_8));
        System.out.flush();
    }
}
