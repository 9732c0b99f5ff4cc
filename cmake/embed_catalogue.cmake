# Turns a compiled catalogue (.mo) into a C++ source, so that every edition
# carries its translations inside the program.
file(READ ${MO} bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
file(WRITE ${OUT}.tmp "// Generated from ${PO_NAME}; do not edit.\n#include \"app/catalogue_data.h\"\nnamespace kalvi {\nextern const unsigned char ${SYMBOL}[] = {\n${body}0};\nextern const std::size_t ${SYMBOL}Size = ${size};\n}  // namespace kalvi\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
