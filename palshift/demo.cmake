# palshift at work on the sample map: its palette sorted brightest first with
# the picture kept (palcount shows the same counts under the new indices), a
# grey preview of that with white for the brightest entry, and colours swapped
# by the sample mapping file, whose pairs are echoed.
demo_run(${BIN}/palshift -g --map=auto --outfile=map-sorted.bmp ${EXAMPLES}/map.bmp)
demo_run(${BIN}/palcount map-sorted.bmp)
demo_run(${BIN}/palshift -p --pallette=gray --pallette=reverse --outfile=map-grey.bmp map-sorted.bmp)
demo_run(${BIN}/palshift -c --mapfile=${EXAMPLES}/palette.map --outfile=map-recoloured.bmp ${EXAMPLES}/map.bmp)
