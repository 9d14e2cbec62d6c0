/* Included by dos.ld before TVR_CAP's TVR_LINKED_LAST code: the banner and
   the resident-copy test of the installer (capture/installer.cpp,
   common/forms.cpp).  None of it runs again once the installer has begun
   hooking vectors, so the capture buffers lie over it: a capture can come
   as soon as INT 09h is hooked, and from then on only the pop-up kernel
   (capture/popup.cpp) and what it calls run. */
CapturePalette = .;
CaptureFile = . + 768;
*(.text_last .text_last.*)
ASSERT(. - CapturePalette >= 768 + 86, "the installer code is smaller than the capture buffers over it");
