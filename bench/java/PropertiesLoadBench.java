import java.io.ByteArrayInputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Properties;

// Times java.util.Properties.load over one file held in memory, after a warm-up long enough
// for the JIT to compile the loader. Prints the nanoseconds of one load as bytes (the
// InputStream form, ISO-8859-1) and as UTF-8 text (the Reader form), one a line.
public class PropertiesLoadBench {
    interface Load {
        Properties run() throws Exception;
    }

    static long nanosPerLoad(Load load, long budgetNanos) throws Exception {
        long sink = 0;
        for (long end = System.nanoTime() + budgetNanos; System.nanoTime() < end; ) sink += load.run().size();
        int rounds = 0;
        long start = System.nanoTime();
        long elapsed;
        do {
            sink += load.run().size();
            ++rounds;
            elapsed = System.nanoTime() - start;
        } while (elapsed < budgetNanos);
        if (sink == 42) System.err.println();
        return elapsed / rounds;
    }

    public static void main(String[] args) throws Exception {
        byte[] bytes = Files.readAllBytes(Paths.get(args[0]));
        long budget = (long) (Double.parseDouble(args[1]) * 1e9);
        long bytesNs = nanosPerLoad(() -> {
            Properties p = new Properties();
            p.load(new ByteArrayInputStream(bytes));
            return p;
        }, budget);
        long textNs = nanosPerLoad(() -> {
            Properties p = new Properties();
            p.load(new InputStreamReader(new ByteArrayInputStream(bytes), StandardCharsets.UTF_8));
            return p;
        }, budget);
        System.out.println(bytesNs);
        System.out.println(textNs);
    }
}
