import com.tonweave.extensions.fulgor.FulgorExtension;

/**
 * Loads libTonweaveFulgor into a real JVM through the binding class and calls its native load().
 * Arguments: the library's path, the probe library's path. Exit status 0 when every check holds.
 */
public final class JniEntryTest {
    private static void check(boolean condition, String what) {
        if (!condition) {
            System.err.println("FAILED: " + what);
            System.exit(1);
        }
    }

    public static void main(String[] args) {
        FulgorExtension.loadLibrary(args[0]);
        System.load(args[1]);
        check(HostProbe.countExtensions("Fulgor") == 1, "loading the library registers one extension");

        FulgorExtension.load();
        check(HostProbe.countExtensions("Fulgor") == 2, "one native load() registers one more");

        // A refusal by the host arrives as a Java exception, never as a C++ one.
        HostProbe.setRegistrationOpen(false);
        try {
            FulgorExtension.load();
            check(false, "a refused registration throws");
        } catch (RuntimeException expected) {
            check("ExtensionManager: extension registration is closed".equals(expected.getMessage()),
                  "the exception carries the host's message, got: " + expected.getMessage());
        }
        HostProbe.setRegistrationOpen(true);
        check(HostProbe.countExtensions("Fulgor") == 2, "a refused registration adds nothing");

        FulgorExtension.load();
        check(HostProbe.countExtensions("Fulgor") == 3, "the JVM goes on normally after the exception");
        System.out.println("JNI entry: OK");
    }
}
