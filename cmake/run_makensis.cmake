# Runs makensis on the installer script. The installer carries stripped copies of the programs
# (the build keeps their line tables for the tests' stack traces), and tells Add/Remove Programs
# their size.
get_filename_component(out_dir "${OUT}" DIRECTORY)
set(size_kb 0)
foreach(part PROGRAM SERVICE)
  get_filename_component(name "${${part}}" NAME)
  set(shipped_${part} "${out_dir}/packaging/${name}")
  file(COPY_FILE "${${part}}" "${shipped_${part}}")
  if(STRIP)
    execute_process(COMMAND "${STRIP}" --strip-debug "${shipped_${part}}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(SIZE "${shipped_${part}}" bytes)
  math(EXPR size_kb "${size_kb} + (${bytes} + 1023) / 1024")
endforeach()
execute_process(
  COMMAND "${MAKENSIS}" -V2 -NOCD "-DVERSION=${VERSION}" "-DPROGRAM=${shipped_PROGRAM}"
    "-DSERVICE=${shipped_SERVICE}" "-DREADME=${README}" "-DICON=${ICON}" "-DOUTFILE=${OUT}"
    "-DSIZE_KB=${size_kb}" "${SCRIPT}"
  COMMAND_ERROR_IS_FATAL ANY)
