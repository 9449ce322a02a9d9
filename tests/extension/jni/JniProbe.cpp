// Test-only native methods through which the JVM test looks at the host's extension manager,
// the same one that libTonweaveFulgor registers with (both link the host library).
#include <jni.h>

#include <string>

#include "tonweave/ExtensionManager.h"

extern "C" {

JNIEXPORT jint JNICALL Java_HostProbe_countExtensions(JNIEnv* env, jclass, jstring name) {
    const char* chars = env->GetStringUTFChars(name, nullptr);
    const std::string wanted = chars ? chars : "";
    if (chars) env->ReleaseStringUTFChars(name, chars);
    jint count = 0;
    for (const auto& extension : tonweave::ExtensionManager::getInstance().getExtensions())
        if (extension->getName() == wanted) ++count;
    return count;
}

JNIEXPORT void JNICALL Java_HostProbe_setRegistrationOpen(JNIEnv*, jclass, jboolean open) {
    tonweave::ExtensionManager::getInstance().setRegistrationOpen(open == JNI_TRUE);
}

}  // extern "C"
