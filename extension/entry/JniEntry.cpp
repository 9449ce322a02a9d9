// Native method of the JVM binding, com.tonweave.extensions.fulgor.FulgorExtension.load():
// registers one more extension with the host's manager (see extension/java/).
//
// A C++ exception must never unwind into the JVM: anything load() raises is caught here and
// rethrown on the Java side as a RuntimeException carrying the message.
#include <jni.h>

#include <exception>

#include "foundation/Export.h"
#include "extension/FulgorExtension.h"

namespace {

void throwJavaRuntimeException(JNIEnv* env, const char* message) {
    if (env == nullptr) return;
    jclass runtimeException = env->FindClass("java/lang/RuntimeException");
    if (runtimeException != nullptr) env->ThrowNew(runtimeException, message);
}

}  // namespace

FULGOR_EXPORT_C JNIEXPORT void JNICALL Java_com_tonweave_extensions_fulgor_FulgorExtension_load(JNIEnv* env, jclass) {
    try {
        tonweave::extensions::fulgor::FulgorExtension::load();
    } catch (const std::exception& error) {
        throwJavaRuntimeException(env, error.what());
    } catch (...) {
        throwJavaRuntimeException(env, "FulgorExtension.load failed with an unknown error");
    }
}
