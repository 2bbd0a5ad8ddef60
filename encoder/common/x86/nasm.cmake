# Enables NASM with the object format of the build (elf32 for -m32), for
# every folder that assembles x86 sources.
if(TOOLKIT_M32)
  set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
else()
  set(CMAKE_ASM_NASM_OBJECT_FORMAT elf64)
endif()
enable_language(ASM_NASM)

# Directory-wide compile options (-m32, sanitizers, GCC warnings) are meant
# for the C and C++ compilers; NASM objects get their own.
function(quill_nasm_target target)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS -Wall)
  target_include_directories(${target} PRIVATE ${QUILL_X86_DIR})
endfunction()
set(QUILL_X86_DIR ${CMAKE_CURRENT_LIST_DIR}/)
