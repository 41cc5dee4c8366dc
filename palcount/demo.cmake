# palcount's part of the demo: the colour distribution of the sample maps.
demo_run(${BIN}/palcount ${EXAMPLES}/map.bmp)
# An odd width at 4 bits: the spare nibble of each row is padding and is not
# counted, so the shares add up to 100 (up to rounding).
demo_run(${BIN}/palcount ${EXAMPLES}/coast4.bmp)
