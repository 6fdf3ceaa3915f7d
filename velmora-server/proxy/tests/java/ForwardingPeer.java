// Checks forwarding answers with the JDK's HMAC: each input line is "secret hexdata"; the
// answer line is "ok" when the first 32 bytes are HmacSHA256(secret, rest), else "bad".
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.HexFormat;
import javax.crypto.Mac;
import javax.crypto.spec.SecretKeySpec;

public class ForwardingPeer {
    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null; ) {
            String[] parts = line.trim().split(" ");
            byte[] data = HexFormat.of().parseHex(parts[1]);
            Mac mac = Mac.getInstance("HmacSHA256");
            mac.init(new SecretKeySpec(parts[0].getBytes(StandardCharsets.US_ASCII), "HmacSHA256"));
            byte[] expected = mac.doFinal(Arrays.copyOfRange(data, 32, data.length));
            boolean ok = MessageDigest.isEqual(expected, Arrays.copyOfRange(data, 0, 32));
            System.out.println(ok ? "ok" : "bad");
        }
    }
}
