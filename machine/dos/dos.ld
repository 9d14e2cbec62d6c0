/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Links one program into an MZ .EXE whose header is written right here.
 * machine/dos/CMakeLists.txt configures it into NAME.ld for each program
 * (the OVER_LINKED_LAST line below).
 *
 * Memory model: one 64 KB segment.  The 2-paragraph header with no
 * relocations and relative CS = SS = FFF0h makes DOS start the program with
 * CS = SS = its PSP, like a .COM file, so code and data are linked at 0100h;
 * it starts at _start (the header's IP), which is linked last.
 * The header describes only the loaded image (code and initialised data);
 * anything appended to the file (padding, an intro's trailer) is not loaded.
 * The allocation fields ask DOS for exactly the bss and the stack beyond it
 * (beyond the image's last page: see __extra_paras).
 */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    .mz 0 : AT(0) {
        KEEP(*(.mz))
        SHORT(0x5A4D)                       /* "MZ" */
        SHORT(__file_image % 512)           /* bytes in the last page */
        SHORT((__file_image + 511) / 512)   /* pages of the image */
        SHORT(0)                            /* relocations */
        SHORT(2)                            /* header paragraphs */
        SHORT(__extra_paras)                /* minimum extra paragraphs */
        SHORT(__extra_paras)                /* maximum extra paragraphs */
        SHORT(0xFFF0)                       /* SS relative to the image: the PSP */
        SHORT(__stack_top)                  /* SP */
        SHORT(0)                            /* checksum */
        SHORT(_start)                       /* IP */
        SHORT(0xFFF0)                       /* CS relative to the image: the PSP */
        SHORT(0x001C)                       /* relocation table */
        SHORT(0)                            /* overlay */
        LONG(0)
    }

    .text 0x100 : AT(32) {
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(2);
        /* The TVR_LINKED_LAST code and data (machine/pc.h), the start-up
           code among it, which a resident program may keep buffers and
           stacks over: the program's OVER_LINKED_LAST lines place them, and
           may take the code and data themselves. */
        @TVR_OVER_LINKED_LAST@
        *(.text_last .text_last.*)
        *(.rodata_last .rodata_last.*)
        *(.data_last .data_last.*)
        . = ALIGN(2);
    }
    __image_end = .;

    /* after the image, unless the program's OVER_LINKED_LAST lines place
       it further on (__bss_origin) */
    .bss (DEFINED(__bss_origin) ? __bss_origin : .) (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }
    __stack_bottom = .;
    /* after the bss, unless the program's OVER_LINKED_LAST lines placed it */
    __stack_top = DEFINED(__program_stack_top) ? __program_stack_top : __stack_bottom + STACK_SIZE;

    /* The file's image in whole 512-byte pages (the build pads the file
       with zeros to match): DOSBox, DOSBox-X and FreeDOS load whole pages of
       it, other DOSes the exact size the header gives, and a whole last page
       makes the two agree.  The bss and the stack lie over the padding, so
       the block DOS gives is the load block, or the pages where the image
       is larger. */
    __file_image = (__image_end - 0x100 + 32 + 511) / 512 * 512;
    /* A program linked with EXACT_IMAGE (the packed player stub, whose file
       is followed by its streams) gives the exact size instead: the last
       page is loaded as far as the header says, or whole, and what a whole
       page brings of the bytes that follow the image lands in the bss,
       which the start-up code zeroes. */
    __file_image = DEFINED(EXACT_IMAGE) ? __image_end - 0x100 + 32 : __file_image;
    /* (the linker's numbers have no sign: MAX(0, a - b) would give a huge
       count where the pages reach past the stack's top) */
    /* A program linked with FAR_BLOCK (bytes) also gets that much beyond its
       stack, from the paragraph __far_block_para of its segment (pc::FarBlock).
       A program whose OVER_LINKED_LAST lines put its stack inside the image
       gives its load block's end as __load_end. */
    __far_block_para = (__stack_top + 15) / 16;
    __needed_paras = DEFINED(FAR_BLOCK) ? __far_block_para - 0x10 + (FAR_BLOCK + 15) / 16
        : ((DEFINED(__load_end) ? __load_end : __stack_top) - 0x100 + 15) / 16;
    __extra_paras = __needed_paras > (__file_image - 32) / 16
        ? __needed_paras - (__file_image - 32) / 16 : 0;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.got*) *(.igot*) *(.rel*) }
}

ASSERT(__stack_top <= 0xFFF0, "the program does not fit one 64 KB segment")
ASSERT(__file_image <= MAX_IMAGE, "the program image is larger than its allowed size")
/* No extra paragraphs at all (minimum and maximum 0) would have DOS load the
   program at the top of memory, with nothing free after it. */
ASSERT(__extra_paras > 0, "the image's last page reaches past the stack: DOS would load the program high")
