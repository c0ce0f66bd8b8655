// Where extract mode's password comes from: a file's first line, the environment, or the
// terminal, asked without echo when the walk first meets an encrypted entry. The password is
// held only in password_shared (decode/decrypt.h) and wiped when the run ends; it never reaches
// standard output, standard error or a file.
#pragma once

// Where the run may take its password from before the walk, filled by the command line.
struct PasswordSources {
    const char *file;    // UTF-8 path of the password file, "-" for standard input; or null
    bool input_is_stdin; // the archive is standard input: the file may not be "-"
};

// Takes the password from the file, else from ZIPWALK_PASSWORD; neither given leaves it to the
// prompt. Null, or why the file gave none (nothing was taken then).
const char *take_password(const PasswordSources *sources);

// The walk asks for a password: once a run, asked on the terminal where one is attached.
void ask_password(void);

// Wipes the password and every copy of it the run made; the next run starts with none.
void wipe_password(void);
