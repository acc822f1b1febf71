// The package kind of the Windows executable. The packaging step writes the kind of
// each package ("nsis", "msi") over the text after the marker, in the copy that
// package installs; a plain build says "nsis", the kind releases come as. The bytes
// are defined in assembly so that no compiler can fold the default into its readers.
__asm__(
    ".section .rdata,\"dr\"\n"
    ".ascii \"zelvo-bundle-type:\"\n"
    ".globl zelvo_bundle_type\n"
    "zelvo_bundle_type:\n"
    ".asciz \"nsis\"\n"
    ".fill 11,1,0\n"
    ".text\n");
