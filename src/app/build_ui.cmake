# Build step (cmake -P): rebuilds the user interface with Vite when ui/dist is missing or older
# than any UI source, with the service origin of this build in the environment.
#
# Inputs: SOURCE_DIR, SERVICE_BASE_URL, NPM

set(dist "${SOURCE_DIR}/ui/dist/index.html")
if(NOT EXISTS "${SOURCE_DIR}/ui/index.html")
  return()  # no UI sources in this tree; whatever ui/dist holds is embedded as it is
endif()
file(GLOB_RECURSE sources "${SOURCE_DIR}/ui/*")
list(FILTER sources EXCLUDE REGEX "/ui/dist/")
list(APPEND sources "${SOURCE_DIR}/package.json" "${SOURCE_DIR}/package-lock.json")
set(stale FALSE)
if(NOT EXISTS "${dist}")
  set(stale TRUE)
else()
  foreach(src IN LISTS sources)
    if("${src}" IS_NEWER_THAN "${dist}")
      set(stale TRUE)
      break()
    endif()
  endforeach()
endif()
# The service origin is baked into the bundle; a different one also means a rebuild.
set(stamp "${SOURCE_DIR}/ui/dist/.service-base-url")
if(EXISTS "${stamp}")
  file(READ "${stamp}" built_for)
  if(NOT built_for STREQUAL SERVICE_BASE_URL)
    set(stale TRUE)
  endif()
endif()
if(NOT stale)
  return()
endif()
if(NOT EXISTS "${SOURCE_DIR}/node_modules")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm ci failed")
  endif()
endif()
message(STATUS "Building the user interface for ${SERVICE_BASE_URL}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "CORVANE_SERVICE_BASE_URL=${SERVICE_BASE_URL}"
                        "${NPM}" run build
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the user interface build failed")
endif()
file(WRITE "${stamp}" "${SERVICE_BASE_URL}")
