/* TVR_CAP's installer-only code (included by dos.ld): the banner and the
   resident-copy test.  None of it runs again once the installer has begun
   hooking vectors, so the capture buffers lie over it: a capture can come
   as soon as INT 09h is hooked, and from then on only the pop-up kernel
   (capture/popup.cpp) and what it calls run. */
CapturePalette = .;
CaptureFile = . + 768;
*installer.cpp.obj(.text .text.*)
*libtvr_dos_common.a:forms.cpp.obj(.text .text.*)
ASSERT(. - CapturePalette >= 768 + 86, "the installer code is smaller than the capture buffers over it");
