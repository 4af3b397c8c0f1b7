# quandril_delay_load(<target> [WHOLE] <library>...)
# Links <target> against system libraries through delay-load import
# libraries: each library is loaded at its first call, not when the module
# is loaded, so the module's own code (win/DllSearch.h) decides where it comes
# from. The delay-load libraries are made at configure time from the
# toolchain's ordinary import libraries (their exported names) with dlltool.
# WHOLE links every entry of them ahead of everything else: for a target
# whose static libraries also bring the ordinary import library along.
function(quandril_delay_load target)
  cmake_parse_arguments(arg "WHOLE" "" "" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/delayload)
  file(MAKE_DIRECTORY ${dir})
  foreach(lib IN LISTS arg_UNPARSED_ARGUMENTS)
    set(delaylib ${dir}/lib${lib}_delay.a)
    # A tree made before the keep list existed has the library but not the list.
    if(NOT EXISTS ${delaylib} OR NOT EXISTS ${dir}/${lib}_keep.ld)
      execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${lib}.a
        OUTPUT_VARIABLE implib OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND ${CMAKE_NM} --defined-only -g ${implib}
        OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
      # Code symbols only ("T name"); i686 names carry a leading underscore
      # that dlltool adds back, and keep their @n, which -k drops from the
      # names looked up in the library.
      string(REGEX MATCHALL "[0-9a-fA-F]+ T [^\n]+" entries "${symbols}")
      set(def "LIBRARY ${lib}.dll\nEXPORTS\n")
      set(keep "EXTERN(")
      set(seen)
      foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" name "${entry}")
        string(APPEND keep " \"${name}\"")
        if(QUANDRIL_TARGET STREQUAL "win32")
          string(REGEX REPLACE "^_" "" name "${name}")
        endif()
        if(NOT name IN_LIST seen)
          list(APPEND seen ${name})
          string(APPEND def "  ${name}\n")
        endif()
      endforeach()
      file(WRITE ${dir}/${lib}.def "${def}")
      file(WRITE ${dir}/${lib}_keep.ld "${keep} )\n")
      set(kill_at)
      if(QUANDRIL_TARGET STREQUAL "win32")
        set(kill_at -k)
      endif()
      execute_process(COMMAND ${CMAKE_DLLTOOL} ${kill_at} -d ${dir}/${lib}.def -D ${lib}.dll -y ${delaylib}
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    # i686's ld drops an import member's jump stub that no code calls by name,
    # and our code calls through the __imp_ pointer (dllimport): the delay
    # table's entry, which must start at that stub, then held 0 and the
    # first call jumped there. Naming every stub as needed keeps them.
    if(QUANDRIL_TARGET STREQUAL "win32")
      target_link_options(${target} PRIVATE ${dir}/${lib}_keep.ld)
    endif()
    if(arg_WHOLE)
      target_link_options(${target} PRIVATE "LINKER:--whole-archive,${delaylib},--no-whole-archive")
    else()
      target_link_libraries(${target} PRIVATE ${delaylib})
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE delayimp)
endfunction()
