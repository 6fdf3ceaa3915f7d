import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.UUID;

// Reads a player list file with Gson the way the game does and prints, one a line, each
// entry's key member and the entry as Gson writes it compactly, in the file's order; then "--"
// and the keys in the order a HashMap holding them iterates. With "uuid NAME" it prints the
// offline UUID of the name instead.
public class ListFilePeer {
    public static void main(String[] args) throws Exception {
        StringBuilder out = new StringBuilder();
        if (args[0].equals("uuid")) {
            String text = "OfflinePlayer:" + args[1];
            out.append(UUID.nameUUIDFromBytes(text.getBytes(StandardCharsets.UTF_8))).append('\n');
        } else {
            String key = args[1];
            JsonArray list = JsonParser.parseString(
                    Files.readString(Path.of(args[0]), StandardCharsets.UTF_8)).getAsJsonArray();
            HashMap<String, JsonObject> map = new HashMap<>();
            for (JsonElement element : list) {
                JsonObject entry = element.getAsJsonObject();
                out.append(entry.get(key).getAsString()).append(' ').append(entry).append('\n');
                map.put(entry.get(key).getAsString(), entry);
            }
            out.append("--\n");
            for (String k : map.keySet()) out.append(k).append('\n');
        }
        System.out.write(out.toString().getBytes(StandardCharsets.UTF_8));
        System.out.flush();
    }
}
