// Folder task commands that need the folder store: accepted and, in this build, ignored.
#include "UploaderNat.h"

void UploaderNat::check_folder(Json::Value&) {}
void UploaderNat::post_folder(Json::Value&) {}
void UploaderNat::update_folder(Json::Value&) {}
void UploaderNat::update_childs(Json::Value&) {}
void UploaderNat::scan_folder(Json::Value&) {}
