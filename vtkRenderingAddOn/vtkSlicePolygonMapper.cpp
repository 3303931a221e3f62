/*
 * Replaces the polygon mapper inside an OpenGL image slice mapper, then steps in at one point of
 * drawing: the test whether shaders must be rebuilt. There it takes a snapshot of the actor's
 * textures and compares it with the one stored at the last build for the same primitive. If they
 * match and no other input of the shaders is newer, the time of the shader source is moved
 * forward, and the superclass, which still takes the decision, finds nothing newer than the
 * source.
 */
#include "vtkRenderingAddOn/vtkSlicePolygonMapper.h"

#include <vtkActor.h>
#include <vtkDataArray.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkObjectFactory.h>
#include <vtkOpenGLHelper.h>
#include <vtkOpenGLImageSliceMapper.h>
#include <vtkOpenGLRenderPass.h>
#include <vtkPointData.h>
#include <vtkProperty.h>
#include <vtkShaderProperty.h>
#include <vtkTexture.h>

#include <utility>

vtkStandardNewMacro(vtkSlicePolygonMapper);

namespace
{
// The slice mapper's polygon actor is protected: named through a class
// derived from it, it is read from any slice mapper.
struct SliceMapperAccess : vtkOpenGLImageSliceMapper
{
  static vtkActor* PolygonActorOf(vtkOpenGLImageSliceMapper* mapper)
  {
    return mapper->*(&SliceMapperAccess::PolyDataActor);
  }
};
} // namespace

vtkSlicePolygonMapper::vtkSlicePolygonMapper() = default;

vtkSlicePolygonMapper::~vtkSlicePolygonMapper() = default;

vtkSlicePolygonMapper* vtkSlicePolygonMapper::InstallOn(vtkImageActor* actor)
{
  auto* sliceMapper =
    vtkOpenGLImageSliceMapper::SafeDownCast(actor ? actor->GetMapper() : nullptr);
  vtkActor* polygon = sliceMapper ? SliceMapperAccess::PolygonActorOf(sliceMapper) : nullptr;
  auto* plain = vtkPolyDataMapper::SafeDownCast(polygon ? polygon->GetMapper() : nullptr);
  if (!plain) return nullptr;
  // A second call on the same actor ends here, so the build counter and the stored snapshots of
  // the first installation survive.
  if (auto* kept = vtkSlicePolygonMapper::SafeDownCast(plain)) return kept;
  vtkNew<vtkSlicePolygonMapper> mapper;
  // vtkOpenGLPolyDataMapper's own copy adds only its deprecated shader code.
  mapper->vtkPolyDataMapper::ShallowCopy(plain);
  // The polygon actor takes its own reference, which keeps the returned raw pointer valid after
  // the local vtkNew is gone, for as long as the actor keeps this mapper.
  polygon->SetMapper(mapper);
  return mapper;
}

// The texture is compared by address and is not dereferenced, so a stored entry needs no reference
// on it.
bool vtkSlicePolygonMapper::TextureKind::operator==(const TextureKind& o) const
{
  return Texture == o.Texture && Name == o.Name && InputComponents == o.InputComponents &&
         InputType == o.InputType && CubeMap == o.CubeMap && BlendingMode == o.BlendingMode &&
         PremultipliedAlpha == o.PremultipliedAlpha && SRGB == o.SRGB;
}

auto vtkSlicePolygonMapper::TextureKinds(vtkActor* actor) -> std::vector<TextureKind>
{
  std::vector<TextureKind> kinds;
  for (const auto& [texture, name] : this->GetTextures(actor))
  {
    vtkImageData* input = texture->GetInput();
    vtkDataArray* scalars = input ? input->GetPointData()->GetScalars() : nullptr;
    // The value -1 stands for no input or no scalars. No real component count or type equals it,
    // so a texture that receives its first image counts as changed.
    kinds.push_back({ texture, name, scalars ? scalars->GetNumberOfComponents() : -1,
                      scalars ? scalars->GetDataType() : -1, texture->GetCubeMap(),
                      texture->GetBlendingMode(), texture->GetPremultipliedAlpha(),
                      texture->GetUseSRGBColorSpace() });
  }
  return kinds;
}

// Each time is compared with that of the last shader source; one later time is enough to answer
// false. The primitive is looked up with find, so asking does not create an entry for it.
bool vtkSlicePolygonMapper::OnlyTexturesChanged(vtkOpenGLHelper& cellBO, vtkActor* actor)
{
  const vtkMTimeType built = cellBO.ShaderSourceTime.GetMTime();
  const auto info = this->PrimitiveInfo.find(&cellBO);
  if (info == this->PrimitiveInfo.end() ||
      info->second.LightComplexityChanged.GetMTime() > built || this->GetMTime() > built ||
      actor->GetProperty()->GetMTime() > built || actor->GetShaderProperty()->GetMTime() > built ||
      this->SelectionStateChanged.GetMTime() > built)
    return false;
  // The render passes' shader stages, read without the caching that the
  // plain test does along the way.
  if (vtkInformation* keys = actor->GetPropertyKeys())
    if (keys->Has(vtkOpenGLRenderPass::RenderPasses()))
      for (int i = 0; i < keys->Length(vtkOpenGLRenderPass::RenderPasses()); ++i)
      {
        auto* pass =
          static_cast<vtkOpenGLRenderPass*>(keys->Get(vtkOpenGLRenderPass::RenderPasses(), i));
        if (pass->GetShaderStageMTime() > built) return false;
      }
  return true;
}

bool vtkSlicePolygonMapper::GetNeedToRebuildShaders(vtkOpenGLHelper& cellBO, vtkRenderer* ren,
                                                    vtkActor* act)
{
  // Example: the source has time 100 and a new slice gives the texture time 120. With equal kinds
  // the source is stamped later than 120 and the shaders stay. If the new slice has 3 components
  // instead of 1, the kinds differ, the source stays at 100 and the superclass sees the newer
  // texture.
  std::vector<TextureKind> kinds = this->TextureKinds(act);
  const auto built = this->BuiltFor.find(&cellBO);
  // The shaders' source is as new as the textures' times: the plain test
  // then rebuilds only for what else changed.
  if (cellBO.Program && built != this->BuiltFor.end() && built->second == kinds &&
      this->OnlyTexturesChanged(cellBO, act))
    cellBO.ShaderSourceTime.Modified();
  // This must follow the stamping above. VTK's time stamps come from one rising counter, so a
  // change that the superclass stamps during its own test is still newer than the source and still
  // forces a build.
  const bool rebuild = this->Superclass::GetNeedToRebuildShaders(cellBO, ren, act);
  if (rebuild)
  {
    // Stored only on a rebuild, so that the snapshot describes the textures the present source was
    // made for.
    this->BuiltFor[&cellBO] = std::move(kinds);
    ++this->ShaderBuilds;
  }
  return rebuild;
}
