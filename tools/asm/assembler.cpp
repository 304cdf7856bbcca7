// placeholder until the assembler lands
