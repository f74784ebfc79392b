// korva-store's command line: global options, then a command and its
// arguments.
#include "storetool/store_tool.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "dicom/version_banner.h"
#include "store/local_store.h"
#include "storetool/store_query_keys.h"
#include "storetool/store_tool_commands.h"

namespace korva {

namespace {

// One sub-command: the word typed on the command line and the function that carries it out. A new
// command needs an entry in kCommands and its own lines in the usage text, which is not built from
// the table.
struct Command {
  const char* name;
  // Gets only the arguments after the command's name; what it returns becomes the exit status of
  // the process.
  int (*run)(LocalStore& store, const ToolArguments& arguments);
};

const Command kCommands[] = {
    {"find", storeToolFind},
    {"delete", storeToolDelete},
    {"compact", storeToolCompact},
    {"verify", storeToolVerify},
};

// What the options before the command ask for. storeDirectory points into argv and is not owned;
// when --store is repeated, the last one counts.
struct GlobalOptions {
  const char* storeDirectory = nullptr;  // null: from the LocalStoreDir files
  bool verbose = false;
};

// Used both for the options before the command and for the arguments after it, so help is
// recognised in either place.
bool isHelp(const char* argument) {
  return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0;
}

// Reads the options before the command. Returns the index of the command,
// or -1 with *status set when the run ends here.
int parseGlobalOptions(int argc, char** argv, GlobalOptions* options, int* status) {
  int i = 1;
  // Stops at the first argument without a leading dash, which is the command. In "-v --store /data
  // find" it handles index 1, takes 2 and 3 together, and ends with i at 4.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* argument = argv[i];
    // Options take effect from left to right, so help or the version ends the run before anything
    // after it is looked at, while an unknown option earlier on the line is reported first.
    if (isHelp(argument)) {
      storeToolUsage(stdout);
      *status = kToolOk;
      return -1;
    }
    if (strcmp(argument, "--version") == 0) {
      printVersionBanner(stdout, "korva-store");
      *status = kToolOk;
      return -1;
    }
    if (strcmp(argument, "--verbose") == 0 || strcmp(argument, "-v") == 0) {
      options->verbose = true;
    } else if (strcmp(argument, "--store") == 0 || strcmp(argument, "-s") == 0) {
      if (i + 1 >= argc) {
        *status = storeToolUsageError(std::string(argument) + " needs a directory.");
        return -1;
      }
      // The extra step consumes the directory, so the loop does not take it for the command. It is
      // accepted as it stands, even with a leading dash.
      options->storeDirectory = argv[++i];
    } else if (strncmp(argument, "--store=", 8) == 0) {
      // 8 is the length of "--store=", so "--store=/data" leaves "/data". Nothing after the sign
      // leaves an empty string, which is refused below.
      options->storeDirectory = argument + 8;
    } else {
      *status = storeToolUsageError(std::string("unknown option ") + argument + ".");
      return -1;
    }
  }
  // Covers both spellings of the option. An empty string is not null, so without this test it
  // would be passed to LocalStore as the base directory.
  if (options->storeDirectory && !*options->storeDirectory) {
    *status = storeToolUsageError("the store directory must not be empty.");
    return -1;
  }
  if (i >= argc) {
    *status = storeToolUsageError("no command given.");
    return -1;
  }
  return i;
}

// Names must match whole and in the same case. The pointer leads into the static table and stays
// valid for the whole run; null means there is no such command.
const Command* findCommand(const char* name) {
  for (const Command& command : kCommands) {
    if (strcmp(command.name, name) == 0) return &command;
  }
  return nullptr;
}

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined for whatever reason counts as no directory.
bool isDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// The text is a printf format: a literal percent sign is written twice, and the three %s take the
// key names in the order study, series, image. Those names come from the query vocabulary, so the
// help shows the keys buildStoreQuery accepts.
void storeToolUsage(FILE* stream) {
  fprintf(stream,
          "Usage: korva-store [--store DIR] [--verbose] COMMAND [ARGUMENTS]\n"
          "\n"
          "Looks after the local DICOM store. Its base directory is the first line of\n"
          "the last readable of /etc/korva/LocalStoreDir,\n"
          "/cv/share/korva/config/LocalStoreDir and ~/.korva/LocalStoreDir, else\n"
          "/ct/dicom.\n"
          "\n"
          "Options:\n"
          "  -s, --store DIR   use the store at DIR instead\n"
          "  -v, --verbose     show the store's diagnostics on standard error\n"
          "  -h, --help        show this text\n"
          "      --version     show the version\n"
          "\n"
          "Commands:\n"
          "  find LEVEL [KEYWORD=VALUE ...]\n"
          "      Prints one line per match: the level's attributes as tab-separated\n"
          "      KEYWORD=VALUE pairs (%%, tab and control characters as %%XX).\n"
          "      LEVEL is study, series or image. Keys, by DICOM keyword:\n"
          "        study:  %s\n"
          "        series: %s\n"
          "        image:  %s\n"
          "      Texts match without regard to case, with one * at the start and/or\n"
          "      the end as wildcard; dates are YYYYMMDD or ranges YYYYMMDD-YYYYMMDD,\n"
          "      YYYYMMDD-, -YYYYMMDD; UIDs and Modality match exactly.\n"
          "  delete study STUDY-UID\n"
          "  delete series STUDY-UID SERIES-UID\n"
          "  delete image STUDY-UID SERIES-UID SOP-INSTANCE-UID\n"
          "      Deletes from the store; a series that loses its last image goes\n"
          "      with it, and so does a study that loses its last series.\n"
          "  compact\n"
          "      Removes deleted entries from the study catalogue and prints\n"
          "      removed=N and entries=M.\n"
          "  verify [--repair]\n"
          "      Checks that index records and stored files agree and that the study\n"
          "      catalogue agrees with its data file and the stored studies. Prints\n"
          "      one problem=KIND line per problem, then problems=N. With --repair,\n"
          "      adds missing index records and catalogue entries from stored files\n"
          "      that load as DICOM with the UIDs of their place, flags catalogue\n"
          "      entries without data as deleted, and never removes a file or a\n"
          "      record; each problem line then ends in repaired=yes or repaired=no.\n"
          "\n"
          "Exit status: 0 success; 1 bad arguments; 2 failure; 3 verify found\n"
          "problems (after --repair: problems it could not mend).\n",
          queryKeyNames(QueryLevel::kStudy).c_str(), queryKeyNames(QueryLevel::kSeries).c_str(),
          queryKeyNames(QueryLevel::kImage).c_str());
}

// For mistakes in the arguments. The help goes to standard error here, so a script reading
// standard output does not take it for results.
int storeToolUsageError(const std::string& message) {
  fprintf(stderr, "korva-store: %s\n\n", message.c_str());
  storeToolUsage(stderr);
  return kToolUsage;
}

// For well-formed requests that could not be carried out; the usage text would not help, so it is
// left out.
int storeToolFailure(const std::string& message) {
  fprintf(stderr, "korva-store: %s\n", message.c_str());
  return kToolFailed;
}

// Everything that can be judged from the arguments alone comes before the store is created: global
// options, command name, then help.
int korva_store_main(int argc, char** argv) {
  GlobalOptions options;
  int status = kToolOk;
  int commandIndex = parseGlobalOptions(argc, argv, &options, &status);
  // A negative index does not mean failure: after --help or --version the status is kToolOk.
  if (commandIndex < 0) return status;
  const Command* command = findCommand(argv[commandIndex]);
  if (!command) {
    return storeToolUsageError(std::string("unknown command ") + argv[commandIndex] + ".");
  }
  ToolArguments arguments(argv + commandIndex + 1, argv + argc);
  // Help anywhere after the command wins over running it: "delete study --help" prints the text
  // and deletes nothing.
  for (const std::string& argument : arguments) {
    if (isHelp(argument.c_str())) {
      storeToolUsage(stdout);
      return kToolOk;
    }
  }

  // Without --store the default constructor is used, which leaves the choice of base directory to
  // LocalStore.
  std::unique_ptr<LocalStore> store = options.storeDirectory
                                          ? std::make_unique<LocalStore>(options.storeDirectory)
                                          : std::make_unique<LocalStore>();
  if (options.verbose) {
    // Diagnostics go to standard error, so the result lines on standard output stay readable by
    // other programs.
    store->setLogfile(stderr);
    store->setVerbosity(5);
  }
  // A mistyped or missing base directory must not look like an empty store.
  if (!isDirectory(store->baseDirectory())) {
    // Names the directory the store itself reports, since without --store the user has not typed
    // one and needs to see which was chosen.
    return storeToolFailure(std::string("store base directory ") + store->baseDirectory() +
                            " does not exist or is not a directory.");
  }
  // The store stays owned here and outlives the command, which only borrows it.
  return command->run(*store, arguments);
}

}  // namespace korva
