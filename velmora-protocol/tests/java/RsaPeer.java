// Encrypts messages the way the game client does for the login key exchange: reads our DER
// public key with X509EncodedKeySpec and encrypts with RSA/ECB/PKCS1Padding.
// Usage: java RsaPeer <der-hex>; stdin: one message per line as hex; stdout: ciphertext hex.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.security.KeyFactory;
import java.security.PublicKey;
import java.security.interfaces.RSAPublicKey;
import java.security.spec.X509EncodedKeySpec;
import java.util.HexFormat;
import javax.crypto.Cipher;

public class RsaPeer {
    public static void main(String[] args) throws Exception {
        HexFormat hex = HexFormat.of();
        PublicKey key = KeyFactory.getInstance("RSA").generatePublic(new X509EncodedKeySpec(hex.parseHex(args[0])));
        RSAPublicKey rsa = (RSAPublicKey) key;
        System.out.println("bits " + rsa.getModulus().bitLength() + " e " + rsa.getPublicExponent());
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null; ) {
            Cipher cipher = Cipher.getInstance("RSA/ECB/PKCS1Padding");
            cipher.init(Cipher.ENCRYPT_MODE, key);
            System.out.println(hex.formatHex(cipher.doFinal(hex.parseHex(line.trim()))));
        }
    }
}
