// Frames written and read the way the game's own Java side does it, with
// java.util.zip.Deflater at level 2 and Inflater, one hex line per packet or frame.
//   FramePeer encode <threshold>   packet hex lines in, frame hex lines out
//   FramePeer decode <threshold>   frame hex lines in, packet hex lines out (or "error: ...")
import java.io.*;
import java.util.zip.*;

public class FramePeer {
    static byte[] unhex(String s) {
        byte[] out = new byte[s.length() / 2];
        for (int i = 0; i < out.length; i++) out[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        return out;
    }

    static String hex(byte[] b, int off, int len) {
        StringBuilder sb = new StringBuilder();
        for (int i = off; i < off + len; i++) sb.append(String.format("%02x", b[i] & 0xff));
        return sb.toString();
    }

    static void writeVarInt(ByteArrayOutputStream out, int v) {
        while ((v & ~0x7f) != 0) {
            out.write((v & 0x7f) | 0x80);
            v >>>= 7;
        }
        out.write(v);
    }

    static int pos;

    static int readVarInt(byte[] b) {
        int v = 0, k = 0;
        while (true) {
            int x = b[pos++] & 0xff;
            v |= (x & 0x7f) << (7 * k++);
            if ((x & 0x80) == 0) return v;
        }
    }

    public static void main(String[] args) throws Exception {
        String mode = args[0];
        int threshold = Integer.parseInt(args[1]);
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        PrintStream out = System.out;
        Deflater deflater = new Deflater(2);
        Inflater inflater = new Inflater();
        String line;
        while ((line = in.readLine()) != null) {
            line = line.trim();
            if (mode.equals("encode")) {
                byte[] packet = unhex(line);
                ByteArrayOutputStream body = new ByteArrayOutputStream();
                if (packet.length < threshold) {
                    writeVarInt(body, 0);
                    body.write(packet);
                } else {
                    writeVarInt(body, packet.length);
                    deflater.reset();
                    deflater.setInput(packet);
                    deflater.finish();
                    byte[] buf = new byte[8192];
                    while (!deflater.finished()) {
                        int n = deflater.deflate(buf);
                        body.write(buf, 0, n);
                    }
                }
                ByteArrayOutputStream frame = new ByteArrayOutputStream();
                writeVarInt(frame, body.size());
                body.writeTo(frame);
                byte[] f = frame.toByteArray();
                out.println(hex(f, 0, f.length));
            } else {
                byte[] frame = unhex(line);
                pos = 0;
                int length = readVarInt(frame);
                int bodyStart = pos;
                int dataLength = readVarInt(frame);
                if (dataLength == 0) {
                    out.println(hex(frame, pos, bodyStart + length - pos));
                } else {
                    inflater.reset();
                    inflater.setInput(frame, pos, bodyStart + length - pos);
                    byte[] packet = new byte[dataLength];
                    int got = 0;
                    try {
                        while (got < dataLength && !inflater.finished()) {
                            int n = inflater.inflate(packet, got, dataLength - got);
                            if (n == 0 && inflater.needsInput()) break;
                            got += n;
                        }
                    } catch (DataFormatException e) {
                        out.println("error: " + e.getMessage());
                        continue;
                    }
                    out.println(got == dataLength && inflater.finished() ? hex(packet, 0, got) : "error: short");
                }
            }
        }
        out.flush();
    }
}
