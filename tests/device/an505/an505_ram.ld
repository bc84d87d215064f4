/* The kernel scenario on QEMU's MPS2 AN505: the 4 MiB SSRAM at its Secure address 0x10000000,
   where the processor finds its vector table at reset. The heap has the updater's size. */
MEMORY
{
  RAM (rwx) : ORIGIN = 0x10000000, LENGTH = 4M
}
STARTUP_STACK_SIZE = 1024;
HEAP_SIZE = 2129680;
INCLUDE ram_image_sections.ld
