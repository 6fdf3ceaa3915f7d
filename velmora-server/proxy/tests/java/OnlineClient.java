// A player's client in online mode, built on the JDK alone: it reads the server's DER key
// (X509EncodedKeySpec), answers with RSA/ECB/PKCS1Padding, computes the server hash with
// SHA-1 and BigInteger, turns on AES/CFB8 with key = IV, and follows the login to the join.
// Usage: OnlineClient PORT NAME. Prints "serverId HASH", then "joined UUID NAME" or
// "disconnect JSON" or "closed".
import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.EOFException;
import java.io.InputStream;
import java.io.OutputStream;
import java.math.BigInteger;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.security.KeyFactory;
import java.security.MessageDigest;
import java.security.PublicKey;
import java.security.SecureRandom;
import java.security.spec.X509EncodedKeySpec;
import java.util.zip.Inflater;
import javax.crypto.Cipher;
import javax.crypto.CipherOutputStream;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

public class OnlineClient {
    // Decrypts exactly what the socket gave, byte for byte (CFB8 is a stream mode).
    static final class Decrypting extends InputStream {
        final InputStream raw;
        final Cipher cipher;
        Decrypting(InputStream raw, Cipher cipher) { this.raw = raw; this.cipher = cipher; }
        @Override public int read() throws java.io.IOException {
            byte[] one = new byte[1];
            return read(one, 0, 1) < 0 ? -1 : one[0] & 0xff;
        }
        @Override public int read(byte[] b, int off, int len) throws java.io.IOException {
            int n = raw.read(b, off, len);
            if (n <= 0) return n;
            byte[] plain = cipher.update(b, off, n);
            System.arraycopy(plain, 0, b, off, plain.length);
            return plain.length;
        }
    }

    static InputStream in;
    static OutputStream out;
    static int threshold = -1;

    static void writeVarInt(ByteArrayOutputStream b, int v) {
        while ((v & ~0x7f) != 0) { b.write((v & 0x7f) | 0x80); v >>>= 7; }
        b.write(v);
    }
    static int readVarInt(InputStream s) throws Exception {
        int value = 0, shift = 0;
        while (true) {
            int b = s.read();
            if (b < 0) throw new EOFException();
            value |= (b & 0x7f) << shift;
            if ((b & 0x80) == 0) return value;
            shift += 7;
        }
    }
    static void writeString(ByteArrayOutputStream b, String s) {
        byte[] bytes = s.getBytes(StandardCharsets.UTF_8);
        writeVarInt(b, bytes.length);
        b.writeBytes(bytes);
    }
    static void send(int id, byte[] body) throws Exception {
        ByteArrayOutputStream p = new ByteArrayOutputStream();
        writeVarInt(p, id);
        p.writeBytes(body);
        byte[] packet = p.toByteArray();
        ByteArrayOutputStream frame = new ByteArrayOutputStream();
        if (threshold >= 0) {
            ByteArrayOutputStream inner = new ByteArrayOutputStream();
            writeVarInt(inner, 0);  // small enough to go uncompressed
            inner.writeBytes(packet);
            packet = inner.toByteArray();
        }
        writeVarInt(frame, packet.length);
        frame.writeBytes(packet);
        out.write(frame.toByteArray());
        out.flush();
    }
    static DataInputStream read() throws Exception {
        int length = readVarInt(in);
        byte[] frame = new DataInputStream(in).readNBytes(length);
        if (frame.length != length) throw new EOFException();
        DataInputStream body = new DataInputStream(new java.io.ByteArrayInputStream(frame));
        if (threshold >= 0) {
            int dataLength = readVarInt(body);
            if (dataLength > 0) {
                Inflater inflater = new Inflater();
                inflater.setInput(body.readAllBytes());
                byte[] plain = new byte[dataLength];
                inflater.inflate(plain);
                body = new DataInputStream(new java.io.ByteArrayInputStream(plain));
            }
        }
        return body;
    }
    static byte[] readBytes(DataInputStream s) throws Exception { return s.readNBytes(readVarInt(s)); }
    static String readString(DataInputStream s) throws Exception { return new String(readBytes(s), StandardCharsets.UTF_8); }

    public static void main(String[] args) throws Exception {
        Socket socket = new Socket("127.0.0.1", Integer.parseInt(args[0]));
        socket.setSoTimeout(20000);
        in = socket.getInputStream();
        out = socket.getOutputStream();
        ByteArrayOutputStream hs = new ByteArrayOutputStream();
        writeVarInt(hs, 777);
        writeString(hs, "localhost");
        hs.write(0x63); hs.write(0xdd);
        writeVarInt(hs, 2);
        send(0, hs.toByteArray());
        ByteArrayOutputStream start = new ByteArrayOutputStream();
        writeString(start, args[1]);
        start.writeBytes(new byte[16]);
        send(0, start.toByteArray());

        DataInputStream hello = read();
        if (readVarInt(hello) != 1) throw new IllegalStateException("expected Hello");
        String serverId = readString(hello);
        byte[] der = readBytes(hello);
        byte[] token = readBytes(hello);
        PublicKey key = KeyFactory.getInstance("RSA").generatePublic(new X509EncodedKeySpec(der));
        byte[] secret = new byte[16];
        new SecureRandom().nextBytes(secret);
        Cipher rsa = Cipher.getInstance("RSA/ECB/PKCS1Padding");
        rsa.init(Cipher.ENCRYPT_MODE, key);
        byte[] encryptedSecret = rsa.doFinal(secret);
        rsa.init(Cipher.ENCRYPT_MODE, key);
        byte[] encryptedToken = rsa.doFinal(token);
        MessageDigest sha1 = MessageDigest.getInstance("SHA-1");
        sha1.update(serverId.getBytes(StandardCharsets.ISO_8859_1));
        sha1.update(secret);
        sha1.update(der);
        System.out.println("serverId " + new BigInteger(sha1.digest()).toString(16));
        ByteArrayOutputStream response = new ByteArrayOutputStream();
        writeVarInt(response, encryptedSecret.length);
        response.writeBytes(encryptedSecret);
        writeVarInt(response, encryptedToken.length);
        response.writeBytes(encryptedToken);
        send(1, response.toByteArray());

        Cipher encrypt = Cipher.getInstance("AES/CFB8/NoPadding");
        encrypt.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(secret, "AES"), new IvParameterSpec(secret));
        Cipher decrypt = Cipher.getInstance("AES/CFB8/NoPadding");
        decrypt.init(Cipher.DECRYPT_MODE, new SecretKeySpec(secret, "AES"), new IvParameterSpec(secret));
        in = new Decrypting(socket.getInputStream(), decrypt);
        out = new CipherOutputStream(socket.getOutputStream(), encrypt);
        try {
            while (true) {
                DataInputStream packet = read();
                int id = readVarInt(packet);
                if (id == 0) { System.out.println("disconnect " + readString(packet)); return; }
                if (id == 3) { threshold = readVarInt(packet); continue; }
                if (id == 2) {
                    long most = packet.readLong(), least = packet.readLong();
                    String name = readString(packet);
                    send(3, new byte[0]);
                    DataInputStream finish = read();
                    if (readVarInt(finish) != 3) throw new IllegalStateException("expected finish configuration");
                    send(3, new byte[0]);
                    DataInputStream join = read();
                    if (readVarInt(join) != 50) throw new IllegalStateException("expected the play login");
                    System.out.println("joined " + new java.util.UUID(most, least) + " " + name);
                    return;
                }
                throw new IllegalStateException("unexpected login packet " + id);
            }
        } catch (EOFException e) {
            System.out.println("closed");
        }
    }
}
