// A Java client that speaks the framing the way the game's Java side does: one plain
// packet, then AES/CFB8 and zlib (Deflater level 2) from the same point on both sides.
//   ConnectionPeer <port> <threshold> <key hex>
// Sends packet 0 plain, then packets 1..3 encrypted and compressed; then reads three
// packets back and prints each as "id:bodyhex".
import java.io.*;
import java.net.Socket;
import java.util.zip.*;
import javax.crypto.Cipher;
import javax.crypto.CipherInputStream;
import javax.crypto.CipherOutputStream;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

public class ConnectionPeer {
    static byte[] unhex(String s) {
        byte[] out = new byte[s.length() / 2];
        for (int i = 0; i < out.length; i++) out[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        return out;
    }

    static void writeVarInt(OutputStream out, int v) throws IOException {
        while ((v & ~0x7f) != 0) {
            out.write((v & 0x7f) | 0x80);
            v >>>= 7;
        }
        out.write(v);
    }

    static int readVarInt(InputStream in) throws IOException {
        int v = 0, k = 0;
        while (true) {
            int x = in.read();
            if (x < 0) throw new EOFException();
            v |= (x & 0x7f) << (7 * k++);
            if ((x & 0x80) == 0) return v;
        }
    }

    static byte[] packet(int id, int size) throws IOException {
        ByteArrayOutputStream p = new ByteArrayOutputStream();
        writeVarInt(p, id);
        for (int i = 0; i < size; i++) p.write((i * 7 + id) & 0xff);
        return p.toByteArray();
    }

    public static void main(String[] args) throws Exception {
        int port = Integer.parseInt(args[0]);
        int threshold = Integer.parseInt(args[1]);
        byte[] key = unhex(args[2]);
        try (Socket socket = new Socket("127.0.0.1", port)) {
            OutputStream raw = socket.getOutputStream();
            ByteArrayOutputStream first = new ByteArrayOutputStream();
            byte[] hello = packet(0, 5);
            writeVarInt(first, hello.length);
            first.write(hello);
            raw.write(first.toByteArray());
            raw.flush();

            Cipher enc = Cipher.getInstance("AES/CFB8/NoPadding");
            enc.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(key));
            Cipher dec = Cipher.getInstance("AES/CFB8/NoPadding");
            dec.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(key));
            OutputStream out = new CipherOutputStream(raw, enc);
            InputStream in = new BufferedInputStream(new CipherInputStream(socket.getInputStream(), dec));

            Deflater deflater = new Deflater(2);
            int[] sizes = {3, 700, 200000};
            for (int i = 0; i < sizes.length; i++) {
                byte[] p = packet(i + 1, sizes[i]);
                ByteArrayOutputStream body = new ByteArrayOutputStream();
                if (p.length < threshold) {
                    writeVarInt(body, 0);
                    body.write(p);
                } else {
                    writeVarInt(body, p.length);
                    deflater.reset();
                    deflater.setInput(p);
                    deflater.finish();
                    byte[] buf = new byte[8192];
                    while (!deflater.finished()) body.write(buf, 0, deflater.deflate(buf));
                }
                ByteArrayOutputStream frame = new ByteArrayOutputStream();
                writeVarInt(frame, body.size());
                body.writeTo(frame);
                out.write(frame.toByteArray());
                out.flush();
            }

            Inflater inflater = new Inflater();
            StringBuilder report = new StringBuilder();
            for (int n = 0; n < 3; n++) {
                int length = readVarInt(in);
                byte[] body = in.readNBytes(length);
                ByteArrayInputStream b = new ByteArrayInputStream(body);
                int dataLength = readVarInt(b);
                byte[] p;
                if (dataLength == 0) {
                    p = b.readAllBytes();
                } else {
                    inflater.reset();
                    inflater.setInput(body, body.length - b.available(), b.available());
                    p = new byte[dataLength];
                    int got = 0;
                    while (got < dataLength) {
                        int k = inflater.inflate(p, got, dataLength - got);
                        if (k == 0 && (inflater.finished() || inflater.needsInput())) break;
                        got += k;
                    }
                    if (got != dataLength || !inflater.finished()) throw new IOException("bad stream");
                }
                ByteArrayInputStream pin = new ByteArrayInputStream(p);
                int id = readVarInt(pin);
                report.append(id).append(':');
                for (byte x : pin.readAllBytes()) report.append(String.format("%02x", x & 0xff));
                report.append('\n');
            }
            System.out.print(report);
            System.out.flush();
        }
    }
}
