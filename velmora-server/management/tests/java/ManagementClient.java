// A management session through the JDK's own WebSocket client: a request, a request sent in
// two fragments, a ping, and a close, each event printed as a line.
//   java ManagementClient URL bearer|subprotocol SECRET ORIGIN
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.WebSocket;
import java.nio.ByteBuffer;
import java.security.SecureRandom;
import java.security.cert.X509Certificate;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionStage;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLParameters;
import javax.net.ssl.TrustManager;
import javax.net.ssl.X509TrustManager;

public class ManagementClient {
    public static void main(String[] args) throws Exception {
        // The keystore is self-signed: trust whatever the test server presents.
        SSLContext ssl = SSLContext.getInstance("TLS");
        ssl.init(null, new TrustManager[] {new X509TrustManager() {
            public void checkClientTrusted(X509Certificate[] c, String a) {}
            public void checkServerTrusted(X509Certificate[] c, String a) {}
            public X509Certificate[] getAcceptedIssuers() { return new X509Certificate[0]; }
        }}, new SecureRandom());
        SSLParameters parameters = new SSLParameters();
        parameters.setEndpointIdentificationAlgorithm("");
        HttpClient client = HttpClient.newBuilder().sslContext(ssl).sslParameters(parameters).build();

        LinkedBlockingQueue<String> events = new LinkedBlockingQueue<>();
        WebSocket.Listener listener = new WebSocket.Listener() {
            StringBuilder text = new StringBuilder();
            public CompletionStage<?> onText(WebSocket ws, CharSequence data, boolean last) {
                text.append(data);
                if (last) {
                    events.add("text " + text);
                    text = new StringBuilder();
                }
                ws.request(1);
                return null;
            }
            public CompletionStage<?> onPong(WebSocket ws, ByteBuffer message) {
                byte[] bytes = new byte[message.remaining()];
                message.get(bytes);
                events.add("pong " + new String(bytes));
                ws.request(1);
                return null;
            }
            public CompletionStage<?> onClose(WebSocket ws, int status, String reason) {
                events.add("close " + status);
                return null;
            }
            public void onError(WebSocket ws, Throwable error) { events.add("error " + error); }
        };
        WebSocket.Builder builder = client.newWebSocketBuilder();
        if (args[1].equals("bearer")) {
            builder.header("Authorization", "Bearer " + args[2]);
        } else {
            builder.subprotocols("minecraft-v1", args[2]).header("Origin", args[3]);
        }
        WebSocket ws = builder.buildAsync(URI.create(args[0]), listener).get(10, TimeUnit.SECONDS);
        System.out.println("open " + ws.getSubprotocol());
        ws.sendText("{\"id\":1,\"method\":\"server/status\"}", true).get();
        System.out.println(events.poll(10, TimeUnit.SECONDS));
        ws.sendText("{\"id\":2,\"method\":\"allowlist/add\",", false).get();
        ws.sendText("\"params\":[[{\"name\":\"Alex\"}]]}", true).get();
        System.out.println(events.poll(10, TimeUnit.SECONDS));
        ws.sendPing(ByteBuffer.wrap("ping".getBytes())).get();
        System.out.println(events.poll(10, TimeUnit.SECONDS));
        ws.sendClose(1000, "bye").get();
        System.out.println(events.poll(10, TimeUnit.SECONDS));
    }
}
