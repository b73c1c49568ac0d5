/* The executable's resource section, generated at build time by tools/exe-resources:
   the application icon, the version block and the application manifest. It is read back
   from the executable file at run time, so it needs no symbols. */
        .section .rsrc, "a"
        .balign 8
        .incbin "exe_resources.bin"

        .section .note.GNU-stack, "", @progbits
