# Precompiled headers. A compiler takes a precompiled header only when it was made with the
# same code-generation flags, so targets that share one must be alike: test programs of one
# kind share one made by a tiny program of that kind (an empty main), libraries make their own.
option(ORVANTA_PCH "Use precompiled headers" ON)
set(ORVANTA_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

# orvanta_pch(TARGET HEADER): TARGET makes and uses its own precompiled HEADER (cmake/pch/).
function(orvanta_pch target header)
  if(ORVANTA_PCH)
    target_precompile_headers(${target} PRIVATE ${ORVANTA_PCH_DIR}/${header})
  endif()
endfunction()

# orvanta_shared_pch(GROUP TARGET HEADER LIBS lib... [OPTIONS option...]): TARGET, a program,
# reuses the precompiled HEADER of its GROUP; the group's first call adds the program that makes
# it, linked with LIBS and compiled with OPTIONS, so it has the same include folders, definitions
# and flags as the programs that reuse it (they must use the same OPTIONS).
function(orvanta_shared_pch group target header)
  cmake_parse_arguments(P "" "" "LIBS;OPTIONS" ${ARGN})
  if(NOT ORVANTA_PCH)
    return()
  endif()
  set(owner pch_${group})
  if(NOT TARGET ${owner})
    set(source ${CMAKE_BINARY_DIR}/pch/${owner}.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "int main() { return 0; }\n")
    endif()
    add_executable(${owner} ${source})
    target_link_libraries(${owner} PRIVATE ${P_LIBS})
    target_compile_options(${owner} PRIVATE ${P_OPTIONS})
    target_precompile_headers(${owner} PRIVATE ${ORVANTA_PCH_DIR}/${header})
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${owner}_autogen/mocs_compilation.cpp
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# orvanta_unity(TARGET): TARGET compiles its files in batches, each batch one translation unit,
# so the precompiled header is loaded and the common templates are instantiated once per batch
# instead of once per file. A file that cannot share a unit (a clash of file-local names) is
# fixed rather than left out.
option(ORVANTA_UNITY "Compile libraries in batches of files" ON)
set(ORVANTA_UNITY_BATCH 8 CACHE STRING "Files per batch of a unity build")
function(orvanta_unity target)
  if(ORVANTA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${ORVANTA_UNITY_BATCH})
    # A file-local type in a coroutine's frame is reported once its file is included by the
    # batch's unit; it is still local to that unit.
    target_compile_options(${target} PRIVATE
                           $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
