/* TVR_CAP's code (included by dos.ld): all but the installer's screens and
   resident-copy test, which start.ld places last. */
*(EXCLUDE_FILE(*installer.cpp.obj *libtvr_dos_common.a:forms.cpp.obj) .text EXCLUDE_FILE(*installer.cpp.obj *libtvr_dos_common.a:forms.cpp.obj) .text.*)
