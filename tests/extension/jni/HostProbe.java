/** Test-only view of the host's extension manager (native side: JniProbe.cpp). */
final class HostProbe {
    private HostProbe() {}

    static native int countExtensions(String name);

    static native void setRegistrationOpen(boolean open);
}
