"""What simdriver's Python tools share: the command line and its errors (cli), output files and
directories (files), progress, the C++ programs they drive (programs), reading the programs'
tables (tables) and the Dask cluster (cluster). The tools draw and drive; every clock number,
light rule, file name and unit comes from the C++ programs' files.

Installed in <prefix>/share/simdriver/python (the build tree's share/ too), where the tools in
bin/ find it; in the source tree it lies beside them, in tools/.
"""
