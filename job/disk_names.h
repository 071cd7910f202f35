// Every fixed name the program gives what it writes to disk (and the
// registry values it keeps). The names never
// change between runs or versions: the next run finds by them what a killed
// run left (the VHD, the work folder's tools), and users and their clean-up
// scripts know the work folder and the two logs by them (the README names
// them). They are the names this tool has always used.
#pragma once

namespace job {

constexpr char WORK_DIR_NAME[] = "LnyZEB";  // hidden, in the system drive's root
constexpr char GHOST_FILE_NAME[] = "Zeb32.exe";
constexpr char IMAGEX_FILE_NAME[] = "WqImagex.EXE";
constexpr char LISTER_FILE_NAME[] = "wqdir.exe";
constexpr char DISKPART_SCRIPT_NAME[] = "VHD.txt";  // in the work folder
constexpr char VHD_DIR_NAME[] = "VHD";              // in the host drive's root
// The program's own folder inside VHD when that is not the program's.
constexpr char OWN_VHD_DIR_NAME[] = "LnyZEB";
constexpr char VHD_FILE_NAME[] = "VIDIDERE.VHD";
// Both logs stand in the system drive's root.
constexpr char CAPTURE_ERROR_LOG_NAME[] = "DuDeraZebError.log";
constexpr char COMMAND_LINE_LOG_NAME[] = "Ghost2WimCmd.log";
// The identities of the VHD folders this program made, kept while they
// exist, in HKLM\SOFTWARE: only administrators can write there; a 32-bit
// program gets the 32-bit view on 64-bit Windows, always the same one.
constexpr char VHD_FOLDER_RECORD_KEY[] = "SOFTWARE\\LnyZEB";
constexpr char VHD_FOLDER_RECORD_VALUE[] = "VhdFolders";
// Beside it, what a run made outside its protected folders (its files beside
// the output, the output's folders), by path and identity, while the run lasts.
constexpr char MADE_ENTRIES_RECORD_VALUE[] = "RunEntries";

}  // namespace job
