package com.tonweave.extensions.fulgor;

/**
 * JVM binding of the Fulgor extension. Loading libTonweaveFulgor registers one extension with
 * the host's extension manager; every call of {@link #load()} registers one more.
 */
public final class FulgorExtension {
    private FulgorExtension() {}

    /**
     * Loads the native library from an absolute path (System.load), which registers the
     * extension once.
     */
    public static void loadLibrary(String absolutePath) {
        System.load(absolutePath);
    }

    /**
     * Registers another Fulgor extension with the host's extension manager. A failure of the
     * native side arrives as a RuntimeException with its message.
     */
    public static native void load();
}
