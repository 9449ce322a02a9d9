# The JDK: jni.h for the JNI entry, javac and java for its test. Found through javac on PATH
# (or JAVA_HOME), so whichever JDK scripts/setup installed is used.
find_program(FULGOR_JAVAC javac HINTS ENV JAVA_HOME PATH_SUFFIXES bin)
find_program(FULGOR_JAVA java HINTS ENV JAVA_HOME PATH_SUFFIXES bin)
set(_fulgor_jdk_hints "")
if(FULGOR_JAVAC)
  get_filename_component(_javac_real "${FULGOR_JAVAC}" REALPATH)
  get_filename_component(_jdk_home "${_javac_real}/../.." ABSOLUTE)
  list(APPEND _fulgor_jdk_hints "${_jdk_home}/include")
endif()
find_path(FULGOR_JNI_INCLUDE_DIR jni.h HINTS ${_fulgor_jdk_hints} ENV JAVA_HOME
          PATH_SUFFIXES include PATHS /usr/lib/jvm/default-java/include)
find_path(FULGOR_JNI_MD_INCLUDE_DIR jni_md.h HINTS "${FULGOR_JNI_INCLUDE_DIR}/linux")
if(NOT FULGOR_JNI_INCLUDE_DIR OR NOT FULGOR_JNI_MD_INCLUDE_DIR)
  message(FATAL_ERROR "jni.h not found: install a JDK (scripts/setup installs openjdk-17-jdk-headless)")
endif()
set(FULGOR_JNI_INCLUDE_DIRS ${FULGOR_JNI_INCLUDE_DIR} ${FULGOR_JNI_MD_INCLUDE_DIR})
