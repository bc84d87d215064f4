# The resource stages' device time per file against the number of files, from the output of
# resource_scale_bench (columns: files, folders, clean-up s, unpack s); `before` holds the same
# for the FAT layer without folder indexes. A flat line is cost linear in the work.
#   build/sim/bench/update/resource_scale_bench 100000 | grep ' files,' |
#     awk '{gsub(",","",$3); print $1, $3, $6, $14}' > scale.dat
#   gnuplot -e "data='scale.dat'; before='before.dat'" bench/update/scale_curve.gp \
#     > bench/update/scale_curve.png
set terminal pngcairo size 720,380 font "sans,10"
set logscale xy
set xrange [150:130000]
set yrange [0.1:100]
set xlabel "files in the package (1 KiB each)"
set ylabel "device time a file (ms)"
set key top right
set grid
plot data using ($2==1 ? $1 : 1/0):($3*1000/$1) with linespoints lw 2 title "clean-up, one folder", \
     data using ($2==50 ? $1 : 1/0):($3*1000/$1) with linespoints lw 2 title "clean-up, 50 folders", \
     data using ($2==1 ? $1 : 1/0):($4*1000/$1) with linespoints lw 2 title "unpack, one folder", \
     data using ($2==50 ? $1 : 1/0):($4*1000/$1) with linespoints lw 2 title "unpack, 50 folders", \
     before using 1:($3*1000/$1) with linespoints dt 2 title "clean-up, one folder, walking the folder", \
     before using 1:($4*1000/$1) with linespoints dt 2 title "unpack, one folder, walking the folder"
