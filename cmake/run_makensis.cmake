# Runs makensis on the installer script. The installer carries a stripped copy of the program
# (the build keeps its line tables for the tests' stack traces), and tells Add/Remove Programs
# its size.
get_filename_component(out_dir "${OUT}" DIRECTORY)
set(shipped "${out_dir}/packaging/corvane.exe")
file(COPY_FILE "${PROGRAM}" "${shipped}")
if(STRIP)
  execute_process(COMMAND "${STRIP}" --strip-debug "${shipped}" COMMAND_ERROR_IS_FATAL ANY)
endif()
file(SIZE "${shipped}" bytes)
math(EXPR size_kb "(${bytes} + 1023) / 1024")
execute_process(
  COMMAND "${MAKENSIS}" -V2 -NOCD "-DVERSION=${VERSION}" "-DPROGRAM=${shipped}"
    "-DREADME=${README}" "-DICON=${ICON}" "-DOUTFILE=${OUT}" "-DSIZE_KB=${size_kb}" "${SCRIPT}"
  COMMAND_ERROR_IS_FATAL ANY)
