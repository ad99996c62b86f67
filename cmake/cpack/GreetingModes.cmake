# The modes in a package are the project's, not its builder's: run by CPack
# once everything is installed into its folder and before it packs
# (CPACK_PRE_BUILD_SCRIPTS, last), it gives every directory 0755. The
# install makes directories through the builder's umask (under `umask 077`,
# 0700: documentation only root could read once installed); its files and
# the program have their modes from install() already (0644, 0755).
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}"
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
