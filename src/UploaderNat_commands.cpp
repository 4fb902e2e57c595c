// Folder task commands: accepted and, in this build, ignored (no folder store yet).
#include "UploaderNat.h"

void UploaderNat::add_folder(Json::Value&) {}
void UploaderNat::check_folder(Json::Value&) {}
void UploaderNat::post_folder(Json::Value&) {}
void UploaderNat::update_folder(Json::Value&) {}
void UploaderNat::update_childs(Json::Value&) {}
void UploaderNat::del_folder(Json::Value&) {}
void UploaderNat::scan_folder(Json::Value&) {}
