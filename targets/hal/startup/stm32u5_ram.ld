/* The updater image on the STM32U5: SRAM1, SRAM2, SRAM3 and SRAM5 form one 2496 KiB block at
   0x20000000. The top 1 KiB is the start-up and interrupt stack; the heap has the size the
   memory manager is built for. */
MEMORY
{
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 2496K
}
STARTUP_STACK_SIZE = 1024;
HEAP_SIZE = 2129680;
INCLUDE ram_image_sections.ld
