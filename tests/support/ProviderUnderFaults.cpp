// The handheld provider with the file calls that the undock faults wrap renamed, so that
// UndockingRapi.cpp exports the real names and hands on to these.
#define CeCreateFile ProviderCeCreateFile
#define CeReadFile ProviderCeReadFile
#define CeWriteFile ProviderCeWriteFile
#define CeDeleteFile ProviderCeDeleteFile
#define CeMoveFile ProviderCeMoveFile
#include "platform/rapi/RapiProvider.cpp"
