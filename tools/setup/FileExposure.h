/* Who besides the host may read the data source file, or put a file of its
 * own where the host will write one: the checks that keep a password out of
 * reach of other accounts.
 *
 *   readable   an ADD whose section holds a password is refused when every
 *              account may read the file (its read bit for others, which no
 *              ACL entry can widen); a group's or a named account's read
 *              access is the administrator's choice and stays allowed
 *   planted    where other accounts may write the file's directory, or a
 *              directory above it through which they could swap it, the
 *              file is not written through a symbolic link, through another
 *              name (a hard link), nor when another account owns it
 *   ACL        the rename commit's new file carries exactly the old file's
 *              access ACL, or none: never the one that the directory's
 *              default ACL hands every new file
 */
#ifndef PLENK_TOOLS_SETUP_FILE_EXPOSURE_H
#define PLENK_TOOLS_SETUP_FILE_EXPOSURE_H

#include <stddef.h>
#include <sys/stat.h>

/* Whether a request may write the file that `path` names: `target` is the
 * file that the path finally names, `fd` and `status` the file as it was
 * read (`fd` -1 when it is missing), `writesPassword` whether it writes a
 * section that holds a password. Else 0, and `failure` holds a clause about
 * the file naming what to change, never a value. */
int FileExposureAllowsWrite(const char* path, const char* target, int fd, const struct stat* status,
                            int writesPassword, char* failure, size_t failureSize);

/* Gives `toFd` the access ACL of `fromFd`, or none when `fromFd` is -1 or
 * has none (also dropping what a default ACL handed the new file). 1 when
 * done, 0 with errno set. */
int CarryAccessAcl(int fromFd, int toFd);

/* Whether every extended attribute of the file is one that CarryAccessAcl
 * carries over to a new file. */
int OnlyCarriedAttributes(int fd);

#endif
