# The host headers compile as C89, C99, C11 and C++98, C++11, C++17 with every compiler given,
# pedantic and warnings as errors.
#   cmake -DSOURCE=... -DINCLUDE=... -DC_COMPILERS=a;b -DCXX_COMPILERS=a;b -P header_languages.cmake
set(flags -fsyntax-only -Wall -Wextra -Wpedantic -pedantic-errors -Werror -Wshadow -I${INCLUDE})
set(failed "")
foreach(cc IN LISTS C_COMPILERS)
  foreach(std c89 c99 c11)
    execute_process(COMMAND ${cc} -x c -std=${std} ${flags} -Wstrict-prototypes
                            -Wmissing-prototypes ${SOURCE}
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    message(STATUS "${cc} -std=${std}: ${rc}")
    if(NOT rc EQUAL 0)
      list(APPEND failed "${cc} -std=${std}:\n${err}")
    endif()
  endforeach()
endforeach()
foreach(cxx IN LISTS CXX_COMPILERS)
  foreach(std c++98 c++11 c++17)
    execute_process(COMMAND ${cxx} -x c++ -std=${std} ${flags} ${SOURCE}
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    message(STATUS "${cxx} -std=${std}: ${rc}")
    if(NOT rc EQUAL 0)
      list(APPEND failed "${cxx} -std=${std}:\n${err}")
    endif()
  endforeach()
endforeach()
if(failed)
  string(REPLACE ";" "\n" failed "${failed}")
  message(FATAL_ERROR "the host headers do not compile:\n${failed}")
endif()
