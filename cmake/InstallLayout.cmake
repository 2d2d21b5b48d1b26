# Where an install puts the program directory, relative to the prefix. sentrel reads
# it too: an installed copy keeps each user's watch list out of the package's files.
set(WARDKEEP_INSTALL_PROGRAM_DIR lib/wardkeep)
