# The engine: every .cpp below engine/ (its folders are the floors of scripts/check-layers;
# engine/ itself holds only the public headers).
set(vesk_engine_dir ${PROJECT_SOURCE_DIR}/engine)
vesk_library(vesk_engine FOLDER ${vesk_engine_dir} BATCHED ALONE stdlib/core_registration.cpp
  DEPS vesk_render vesk_platform vesk_script vesk_core)

# Version constants of the scripts ("VESK_VERSION", "VESK_BUILD", "VESK_COMMIT", "VESK_BUILD_DATE"),
# fixed when the build is configured. Only the file that binds them sees them.
execute_process(COMMAND git rev-parse --short=8 HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE vesk_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT vesk_commit MATCHES "^[0-9a-f]+$")
  set(vesk_commit "00000000")
endif()
string(TIMESTAMP vesk_build_date "%Y-%m-%d" UTC)
if(NOT DEFINED VESK_BUILD_NUMBER)
  set(VESK_BUILD_NUMBER 1)
endif()
set_source_files_properties(${vesk_engine_dir}/stdlib/core_registration.cpp PROPERTIES COMPILE_DEFINITIONS
  "VESK_VERSION_TEXT=\"0.1.0\";VESK_BUILD_NUMBER=${VESK_BUILD_NUMBER};VESK_COMMIT_TEXT=\"${vesk_commit}\";VESK_BUILD_DATE_TEXT=\"${vesk_build_date}\"")

# The simulation turns world coordinates into cell indices, the night masks texture coordinates
# and model positions into texel and cell numbers, the map import imported positions into cell
# numbers: in sanitized builds, a float that does not fit its integer stops the program like any
# other undefined behaviour.
if(VESK_SANITIZE)
  foreach(folder sim sim/transport sim/citizens sim/run night realmap realmap/apply realmap/build)
    vesk_folder_sources(vesk_folder_srcs vesk_engine ${vesk_engine_dir} ${folder})
    set_source_files_properties(${vesk_folder_srcs} PROPERTIES COMPILE_OPTIONS
      "-fsanitize=float-cast-overflow;-fno-sanitize-recover=float-cast-overflow")
  endforeach()
endif()
