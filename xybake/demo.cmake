# xybake at work: the sample list in relative coordinates, scaled to a 640 by
# 480 map, and the database it gives as a hex dump.
demo_run(${BIN}/xybake --size=640x480 ${EXAMPLES}/places.txt -o places.xy)
demo_run(od -A x -t x1z places.xy)
